"""The metadata service at its fixed address inside the test's own network
namespace: fixed bodies for known paths, 404 for the others. Every request is
appended to the log file as "<peer> <path>".

Usage: metadata_server.py ADDRESS PORT ANSWERS.json LOG READY-FILE
"""
import http.server
import json
import sys


def main():
    address, port, answers_file, log_file, ready_file = sys.argv[1:6]
    with open(answers_file, encoding="utf-8") as f:
        answers = json.load(f)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log_file, "a", encoding="utf-8") as log:
                log.write(f"{self.client_address[0]} {self.path}\n")
            body = answers.get(self.path)
            status = 200 if body is not None else 404
            data = (body if body is not None else "not found").encode()
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer((address, int(port)), Handler)
    with open(ready_file, "w", encoding="utf-8") as f:
        f.write("ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()

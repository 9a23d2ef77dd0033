"""A serial port for wine's COM1 that the test owns: a pseudo-terminal. Its
far end, a terminal (so that the agent's SetCommState succeeds as on a real
port) held open here too, is named in READY-FILE once open; what is written
to it is appended to OUTPUT until the process is ended.

Usage: serial_capture.py OUTPUT READY-FILE
"""
import os
import sys
import time
import tty


def main():
    output, ready_file = sys.argv[1:3]
    master, slave = os.openpty()
    tty.setraw(slave)
    with open(ready_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(os.ttyname(slave) + "\n")
    os.rename(ready_file + ".tmp", ready_file)
    with open(output, "ab", buffering=0) as out:
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:  # not expected while this process holds the far end
                time.sleep(0.05)
                continue
            if data:
                out.write(data)


if __name__ == "__main__":
    main()

// The part of an HTTP answer the agent reads itself: the status lines the
// client hands over one header line at a time (the body is passed on as it
// came). The input is a header block; each line goes through as it would.
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/http.h"

using namespace brivel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view block = fuzz::Text(data, size);
  std::string status_text;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
    block.remove_prefix(line.size());
    auto text = platform::StatusTextOf(line);
    if (!text) continue;
    FUZZ_CHECK(line.rfind("HTTP/", 0) == 0);
    // A view into the line itself, without its line end or leading blanks.
    FUZZ_CHECK(text->empty() || (text->data() >= line.data() && text->data() + text->size() <= line.data() + line.size()));
    FUZZ_CHECK(text->empty() || (text->front() != ' ' && text->back() != '\n' && text->back() != '\r'));
    status_text.assign(*text);
  }
  return 0;
}

#pragma once
// Whether a download that the network cut can fetch just the rest of its body. It can when the
// server's whole answer said that it takes byte ranges, gave the body's length and a validator
// (a strong ETag, else Last-Modified) that a later request sends back as If-Range; and the answer
// to that request is taken as the rest only when it is a 206 whose Content-Range runs from the
// byte asked for to the end of the same length, for the same validator. Anything else means
// starting over from the first byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/http_client.h"

namespace qfu {

// What the whole (200) answer said that a range request relies on.
struct ResumeBase {
  std::string etag;           // strong, or empty
  std::string last_modified;  // or empty
  std::optional<std::uint64_t> length;
  bool takes_ranges = false;

  // The If-Range value; empty when there is no validator.
  std::string validator() const { return etag.empty() ? last_modified : etag; }
  bool resumable() const { return takes_ranges && length && !validator().empty(); }
};

ResumeBase resume_base(const HttpAnswerHead& whole_answer);

// "bytes <first>-<last>/<length>", read strictly.
struct ContentRange {
  std::uint64_t first = 0, last = 0, length = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view text);

// Whether a 206 answer to a request for the bytes from `from` on is the rest of the body that
// `base` describes.
bool is_rest_of_body(const HttpAnswerHead& answer, std::uint64_t from, const ResumeBase& base);

}  // namespace qfu

#pragma once

#include <stdexcept>
#include <string>

namespace orvex {

// An error of the media layer (encoding, decoding, reading or writing media).
class MediaError : public std::runtime_error {
 public:
  enum class Code {
    // A write failed and nothing more is known about why.
    fileWriteUnknown,
    // The media library refused an operation; the message is its description.
    libraryFailure,
  };

  MediaError(Code code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  // The generic write error, with the fixed description "The file couldn't be saved.".
  static MediaError fileWriteUnknown() {
    return MediaError(Code::fileWriteUnknown, "The file couldn't be saved.");
  }

  Code code() const { return code_; }

 private:
  Code code_;
};

}  // namespace orvex

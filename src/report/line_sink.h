// Where lines go: standard output, the trace file, or a string in tests.
// Every line ends with CR LF, on every platform.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qzn {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes the bytes as they stand; a failure ends the process (FatalError).
  virtual void Write(std::string_view bytes) = 0;
};

// Appends a CR LF to each line of the block before handing it to the sink,
// so one writer operation reaches the sink in one piece.
class LineBlock {
 public:
  // Text with its own line ends.
  LineBlock& Append(std::string_view text) {
    text_.append(text);
    return *this;
  }
  LineBlock& Line(std::string_view text) {
    text_.append(text);
    text_.append("\r\n");
    return *this;
  }
  void WriteTo(LineSink& sink) const { sink.Write(text_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A stdio stream, flushed after every write so a failure shows at once.
class FileSink : public LineSink {
 public:
  // what names the stream in the failure message ("standard output", a path).
  FileSink(std::FILE* file, std::string what) : file_(file), what_(std::move(what)) {}
  // A stream that was closed before we got it: every write fails.
  void MarkClosed() { closed_ = true; }
  void Write(std::string_view bytes) override;
  // Closes the stream; a failed close is a failed write.
  void Close();

 private:
  std::FILE* file_;
  std::string what_;
  bool closed_ = false;
};

class StringSink : public LineSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace qzn

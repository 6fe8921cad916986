#include "report/trace.h"

#include <cstdio>

namespace qzn {

TraceLog::~TraceLog() {
  // A run that ends normally has closed the trace; one that ends through a
  // fatal error leaves it as it stands, without a closing line.
  if (file_) {
    try {
      file_->Close();
    } catch (...) {
    }
  }
}

bool TraceLog::Open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  file_ = std::make_unique<FileSink>(file, "trace file " + path);
  sink_ = file_.get();
  return true;
}

void TraceLog::Trace(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ == nullptr) return;
  platform::TimeOfDay now = clock_();
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.hour % 100, now.minute % 100,
                now.second % 100);
  std::string line(stamp);
  line.append(text);
  LineBlock().Line(line).WriteTo(*sink_);
}

void TraceLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) file_->Close();
  file_.reset();
  sink_ = nullptr;
}

std::string TraceFilePath(const std::string& home_dir) {
  return home_dir + platform::PathSeparator() + "Profiler.Trc";
}

namespace {

bool IsPrintable(std::uint8_t byte) {
  return byte == ' ' || byte == '$' || byte == '-' || byte == '_' || (byte >= '0' && byte <= '9') ||
         (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string HexDump(TraceLog& trace, const std::uint8_t* buffer, int count) {
  std::string szl_hex;
  if (count <= 0) return szl_hex;
  szl_hex.reserve(static_cast<std::size_t>(count) * 2);
  std::string hex_part;
  std::string image_part;
  int in_line = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t byte = buffer[i];
    const char digits[2] = {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
    szl_hex.append(digits, 2);
    if (trace.on()) {
      hex_part.append(digits, 2);
      hex_part.push_back(' ');
      image_part.push_back(IsPrintable(byte) ? static_cast<char>(byte) : '.');
    }
    if (++in_line == 16) {
      trace.Trace("DMP " + hex_part + "  " + image_part);
      hex_part.clear();
      image_part.clear();
      in_line = 0;
    }
  }
  if (in_line > 0 && trace.on()) {
    while (hex_part.size() < 40) hex_part.append(".. ");
    trace.Trace("DMP " + hex_part + "  " + image_part);
  }
  return szl_hex;
}

}  // namespace qzn

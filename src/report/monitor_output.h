// Everything the monitor reads on standard output: one document per run, in
// the output flavour of the installation.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "report/line_sink.h"

namespace qzn {

enum class OutputFlavour { Xml, StatisticLines, ContextLines };

// The channel name with blank / \ [ ] * ( ) : turned into "_", as the line
// flavours use it for the key of their lines.
std::string ChannelKey(std::string_view name);

class MonitorOutput {
 public:
  MonitorOutput(OutputFlavour flavour, LineSink& sink) : flavour_(flavour), sink_(sink) {}

  void WriteHeader();
  // An empty unit means no unit; an empty name gets a placeholder name.
  void EmitChannel(std::string_view name, std::string_view value, std::string_view unit);
  void ReportRunError(std::string_view message);
  void WriteSummary(std::string_view text);
  void WriteFooter();
  // The whole output of a run that ends before its document was opened.
  void ReportStartupError(std::string_view message);
  // The one line of a run whose trace file cannot be created.
  void ReportTraceFailed();
  // The closing error entry of a run that ends on a fatal error inside its
  // document; nothing follows it.
  void WriteAbortEntry(std::string_view message);
  // The error entry and the footer of a run that hit its time limit, written
  // as one piece from another thread; false when the document was already
  // closed.
  bool EndOnTimeout(std::string_view message);

  int channel_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_count_;
  }

 private:
  // Text inside an Xml element, with & < > escaped so the document stays
  // well-formed whatever a profile or a controller supplies.
  std::string Element(std::string_view tag, std::string_view text) const;
  void ErrorEntry(LineBlock& block, std::string_view message) const;

  void Footer(LineBlock& block) const;

  OutputFlavour flavour_;
  LineSink& sink_;
  // The writers may be called from the run and from its time limit; once the
  // document is closed nothing more is written.
  mutable std::mutex mutex_;
  bool closed_ = false;
  int channel_count_ = 0;
};

}  // namespace qzn

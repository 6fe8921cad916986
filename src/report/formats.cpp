/*
 * Expands formats.def into a constant table, one row per format, and derives line ends and exit
 * status from the row found.
 */
#include "report/formats.h"

namespace qzn {

namespace {

const Format kFormats[] = {
#define QZN_FORMAT(name, program, factory, convention, description, prints) \
  {OutputFlavour::name, program, factory, ExitConvention::convention, description, prints},
#include "report/formats.def"
#undef QZN_FORMAT
};

}  // namespace

const Format& FormatOf(OutputFlavour flavour) {
  for (const Format& format : kFormats) {
    if (format.flavour == flavour) return format;
  }
  // A flavour without a row gets the first one, so the caller always has a valid reference, good
  // for the whole program.
  return kFormats[0];
}

bool PlatformLineEnds(OutputFlavour flavour) {
  const ExitConvention convention = FormatOf(flavour).convention;
  return convention == ExitConvention::PluginState || convention == ExitConvention::StateInOutput;
}

int FatalStatus(OutputFlavour flavour) {
  return FormatOf(flavour).convention == ExitConvention::PluginState ? 3 : 1;
}

}  // namespace qzn

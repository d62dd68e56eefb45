#include "pc/host/lines/line_framing.h"

#include "pc/machine/line.h"

namespace pc::host {

bool received_char(const line_codecs::Event& e, RxChar* c) {
  switch (e.kind) {
    case line_codecs::Event::kData:
      *c = {e.value, e.flags};
      return true;
    case line_codecs::Event::kBreak:
      *c = {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError};
      return true;
    default:
      return false;
  }
}

}  // namespace pc::host

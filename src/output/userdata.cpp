#include "output/userdata.hpp"

#include "common/fatal.hpp"

namespace kromadot {

// Placeholders until the output stage lands.
std::string userdata_text(const ConversionJob&) { return {}; }
void build_userdata(const ConversionJob&) { fatal("the clipboard transfer is not built yet"); }

}  // namespace kromadot

// A long text handed on piece by piece, so that it never has to exist whole
// in our memory: the userdata text of a large picture is tens of megabytes,
// and on Linux it goes straight into the clipboard helper's input.
#pragma once

#include <functional>
#include <string_view>

namespace kromadot {

// Takes the next piece of a text; returns false when it wants no more (the
// writer then stops).
using TextSink = std::function<bool(std::string_view piece)>;

// Writes a whole text, in order, to the sink it is given; returns false
// when the text could not be made to its end and what was written must be
// dropped instead of used.
using TextWriter = std::function<bool(const TextSink& sink)>;

}  // namespace kromadot

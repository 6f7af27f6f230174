// Lines for the program's log from the SDB work (English, fixed formats).
// The wizard points the sink at its log at start; elsewhere (the self-test,
// tests) the lines go nowhere.
#pragma once

#include <string_view>

namespace dorvel::sdb {

using noteSink = void (*)(std::string_view line);

// Safe to call from any thread; a null sink drops every line.
void setNoteSink(noteSink sink);
void note(std::string_view line);

}  // namespace dorvel::sdb

// A TV address as people type it into the wizard's field.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dorvel {

enum class typedRefusal {
  invalid,  // not an IPv4 address, nor cut short to one
  ipv6,     // an IPv6 address: the TV needs its IPv4 one
};

// The dotted quad that `typed` stands for, or why there is none. Before the
// strict check the text is brought into shape: the compatibility forms of
// Unicode that an address can hold (full-width digits, dots, commas,
// colons and letters, the wide and fixed spaces) become their plain
// characters, spaces go, "," stands for ".", and a scheme ("http://"), a
// path and a port (":8001") are dropped. What is left must be exactly four
// decimal numbers of one to three digits, each at most 255, separated by
// dots; leading zeros are read as decimal ("010" is 10). The result is
// written without leading zeros. Host names are never accepted: the
// address dialled is always this text.
std::expected<std::string, typedRefusal> normalizeTypedAddress(std::string_view typed);

// The Turkish message for a refusal; `typed` is quoted in it.
std::string typedRefusalMessage(typedRefusal why, std::string_view typed);

}  // namespace dorvel

#pragma once
#include <cstdint>
#include <vector>

// The display's ICC profile as the X server publishes it (_ICC_PROFILE on the root window of
// the first screen, set by colord and other color managers); empty when there is none or
// the program does not run on X.
std::vector<std::uint8_t> KivDisplayProfile();

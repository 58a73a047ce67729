#pragma once

// Forwards to the outer record types the examples and kelo-phr-inspect share.

#include "common/OuterTypes.hpp"

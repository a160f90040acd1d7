// The core's precompiled headers and the test framework's, for every test program.
#pragma once

#include "core.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

/*
 * Implements Generic, which keeps its own copy of the message and returns that copy from what().
 */
#include "lodestone/Exception.h"

namespace lodestone {
namespace Exception {

Generic::Generic(const std::string& message) : std::runtime_error(message), mMessage(message) {}

Generic::~Generic() = default;

const char* Generic::what() const noexcept { return mMessage.c_str(); }

}  // namespace Exception
}  // namespace lodestone

/*
 * Builds the shared Events on the first call, thread-safely, as function-local statics are.
 */
#include "lib/run_log.hpp"

namespace tavelle::run_log {

Events& facts() {
    static Events instance;
    return instance;
}

}  // namespace tavelle::run_log

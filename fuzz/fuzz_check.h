// A broken property of a fuzz target: the place is printed, then the run
// stops with a crash that libFuzzer records with its input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

[[noreturn]] inline void PropertyBroken(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "property broken at %s:%d: %s\n", file, line, condition);
    std::abort();
}

}  // namespace Fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : Fuzz::PropertyBroken(__FILE__, __LINE__, #condition))

// The main of the Google Benchmark programs that need no reporter of their
// own: answers 1 when a benchmark could not be measured.
#include "bench_support.h"

int main(int argc, char** argv)
{
    BenchSupport::FailureNotingReporter reporter;
    return BenchSupport::RunBenchmarks(argc, argv, reporter);
}

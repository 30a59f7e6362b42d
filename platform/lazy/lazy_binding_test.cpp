// A library bound lazily (cmake/lazy_library.cmake) is not loaded before its
// first call, is loaded by it, and every calling shape reaches it unchanged.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

extern "C" {
long lazy_test_sum(long a, long b, long c, long d, long e, long f, long g, long h);
double lazy_test_mix(double a, long b, double c, long d, double e, double f, double g, double h, double i, double j,
                     double k);
double lazy_test_variadic(int count, ...);
int lazy_test_overridden(void);

// The program's own definition wins over the trampoline, as a test's fault
// switch does.
int lazy_test_overridden(void)
{
    return 2;
}
}

namespace {

bool Loaded()
{
    void* handle = ::dlopen(LAZY_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        ::dlclose(handle);
    return handle != nullptr;
}

// One test: the library is loaded once for the whole program.
TEST(LazyBinding, TheFirstCallLoadsTheLibraryAndEveryShapeArrives)
{
    EXPECT_FALSE(Loaded()) << "loaded at start";
    EXPECT_EQ(lazy_test_overridden(), 2);
    EXPECT_FALSE(Loaded()) << "a function of the program itself loaded the library";

    // The first calls come from several threads at once.
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            if (lazy_test_sum(1, 2, 3, 4, 5, 6, 7, i) == 1 + 4 + 9 + 16 + 25 + 36 + 49 + 8L * i)
                ++right;
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), 8);
    EXPECT_TRUE(Loaded());

    // Vector registers and arguments on the stack.
    EXPECT_DOUBLE_EQ(lazy_test_mix(0.5, 2, 3.0, 4, 0.25, 0.125, 1, 2, 3, 4, 7.0),
                     0.5 + 20 + 300 + 4000 + 0.25 + 0.125 + 1 + 2 + 3 + 4 + 7e6);
    // A variadic call: %al carries the number of vector registers used.
    EXPECT_DOUBLE_EQ(lazy_test_variadic(3, 1L, 2.0, 10L, 4.0, 100L, 8.0), 1 + 1.0 + 10 + 2.0 + 100 + 4.0);
    EXPECT_DOUBLE_EQ(lazy_test_variadic(0), 0.0);
}

}  // namespace

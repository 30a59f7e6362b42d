/* A shared library for the lazy binding tests: functions of each calling
   shape (integer and vector registers, arguments on the stack, a variadic
   list). */
#include <stdarg.h>

long lazy_test_sum(long a, long b, long c, long d, long e, long f, long g, long h)
{
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

double lazy_test_mix(double a, long b, double c, long d, double e, double f, double g, double h, double i, double j,
                     double k)
{
    return a + b * 10.0 + c * 100.0 + d * 1000.0 + e + f + g + h + i + j + k * 1e6;
}

/* `count` pairs of a long and a double. */
double lazy_test_variadic(int count, ...)
{
    va_list list;
    va_start(list, count);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        total += (double)va_arg(list, long);
        total += va_arg(list, double) * 0.5;
    }
    va_end(list);
    return total;
}

int lazy_test_overridden(void)
{
    return 1;
}

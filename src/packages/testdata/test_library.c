/* A shared library for the library store's tests. */
int packages_test_answer(void)
{
    return 42;
}

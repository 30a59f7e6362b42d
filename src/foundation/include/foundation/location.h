// Source locations of error records and assertion reports.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Common {

// Where an error was raised. `file` and `function` point to static texts.
struct ErrorLocation {
    uint64_t id = 0;
    const char* file = nullptr;
    const char* function = nullptr;
    int32_t line = 0;
};

namespace Detail {

// A stable 64-bit constant per source file (FNV-1a of the path as the build
// wrote it, which is relative to the project root).
constexpr uint64_t FileConstant(const char* file)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (; *file != '\0'; ++file) {
        hash ^= static_cast<unsigned char>(*file);
        hash *= 0x100000001b3ull;
    }
    // Keep the low 20 bits free for the line number.
    return hash & ~0xFFFFFull;
}

template <std::size_t N>
struct FixedText {
    char text[N]{};
    constexpr FixedText(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The qualified function name out of the compiler's decorated one:
// "void Common::Error::AddHResult(HRESULT)" gives "Common::Error::AddHResult".
// The parameter list is the last parenthesised group outside template
// arguments, so a member of a local class keeps its enclosing function
// ("A::Run()::Local::Call"), and a lambda reports the function it is in.
template <std::size_t N>
struct FunctionName {
    char text[N]{};
};

template <std::size_t N>
consteval FunctionName<N> ExtractFunctionName(const char (&s)[N])
{
    std::size_t end = N - 1;
    while (end > 0 && s[end - 1] == '\0')
        --end;
    // Template arguments appended as " [with T = int]".
    if (end > 0 && s[end - 1] == ']') {
        int depth = 0;
        for (std::size_t i = end; i > 0; --i) {
            if (s[i - 1] == ']') {
                ++depth;
            } else if (s[i - 1] == '[' && --depth == 0) {
                end = i - 1;
                break;
            }
        }
        while (end > 0 && s[end - 1] == ' ')
            --end;
    }
    std::size_t open = end;
    int parens = 0;
    int angles = 0;
    for (std::size_t i = end; i > 0; --i) {
        const char c = s[i - 1];
        if (c == '>') {
            ++angles;
        } else if (c == '<') {
            angles = angles > 0 ? angles - 1 : 0;
        } else if (angles == 0 && c == ')') {
            ++parens;
        } else if (angles == 0 && c == '(' && parens > 0 && --parens == 0) {
            open = i - 1;
            break;
        }
    }
    // The name starts after the last blank outside brackets before it.
    std::size_t start = 0;
    parens = 0;
    angles = 0;
    for (std::size_t i = open; i > 0; --i) {
        const char c = s[i - 1];
        if (c == '>')
            ++angles;
        else if (c == '<')
            angles = angles > 0 ? angles - 1 : 0;
        else if (c == ')')
            ++parens;
        else if (c == '(')
            parens = parens > 0 ? parens - 1 : 0;
        else if (c == ' ' && parens == 0 && angles == 0) {
            start = i;
            break;
        }
    }
    while (start < open && (s[start] == '*' || s[start] == '&'))
        ++start;
    FunctionName<N> result;
    for (std::size_t i = start, j = 0; i < open; ++i, ++j)
        result.text[j] = s[i];
    return result;
}

template <FixedText Pretty>
struct FunctionNameHolder {
    static constexpr FunctionName<sizeof(Pretty.text)> value = ExtractFunctionName(Pretty.text);
};

}  // namespace Detail

constexpr uint64_t LocationId(const char* file, int line)
{
    return Detail::FileConstant(file) + static_cast<uint64_t>(line);
}

}  // namespace Common

#define COMMON_FUNCTION_NAME \
    (::Common::Detail::FunctionNameHolder<::Common::Detail::FixedText(__PRETTY_FUNCTION__)>::value.text)

// The location of the current line, for error constructors.
#define COMMON_LOCATION \
    (::Common::ErrorLocation{::Common::LocationId(__FILE__, __LINE__), __FILE__, COMMON_FUNCTION_NAME, __LINE__})

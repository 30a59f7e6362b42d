// A counted reference to a COM object: released when the holder goes, so an
// error thrown half way leaks nothing.
#pragma once

#include <string>
#include <utility>

#include <windows.h>

namespace AppBackup {

template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~ComRef() { Reset(); }

    void Reset()
    {
        if (object_ != nullptr)
            std::exchange(object_, nullptr)->Release();
    }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For an output argument: releases what is held first.
    T** Put()
    {
        Reset();
        return &object_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

private:
    T* object_ = nullptr;
};

// A BSTR freed when the holder goes.
class BstrHolder {
public:
    BstrHolder() = default;
    explicit BstrHolder(const wchar_t* text) : text_(::SysAllocString(text)) {}
    BstrHolder(const wchar_t* text, size_t length) : text_(::SysAllocStringLen(text, static_cast<UINT>(length))) {}
    BstrHolder(const BstrHolder&) = delete;
    BstrHolder& operator=(const BstrHolder&) = delete;
    ~BstrHolder() { ::SysFreeString(text_); }
    BSTR Get() const { return text_; }
    BSTR* Put()
    {
        ::SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // The whole text (its stored length; embedded zeros kept).
    std::wstring Text() const { return text_ == nullptr ? std::wstring() : std::wstring(text_, ::SysStringLen(text_)); }

private:
    BSTR text_ = nullptr;
};

// A VARIANT cleared when the holder goes.
class VariantHolder {
public:
    VariantHolder() { ::VariantInit(&value_); }
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
    ~VariantHolder() { ::VariantClear(&value_); }
    VARIANT* Put()
    {
        ::VariantClear(&value_);
        return &value_;
    }
    VARIANT& Get() { return value_; }
    void Clear() { ::VariantClear(&value_); }

private:
    VARIANT value_;
};

}  // namespace AppBackup

#pragma once
// Owners for Win32 handles, COM pointers and COM/OLE initialisation scopes.
// Each releases what it holds exactly once, on every path; none is copyable.
//
//   UniqueHandle h(CreateFileW(...));      if (!h) ...;  use h.get()
//   UniqueRegKey key;  RegOpenKeyExW(root, name, 0, KEY_READ, key.put());
//   ComPtr<IShellLinkW> link;  CoCreateInstance(..., IID_PPV_ARGS(link.put()));
//   CoInitScope com;  (uninitialises only when initialisation gave S_OK or S_FALSE)
#include <objbase.h>
#include <ole2.h>
#include <windows.h>
#include <winsvc.h>

#include <utility>

namespace zep {

// Traits: static T invalid(); static bool valid(T); static void close(T).
template <typename Traits>
class ScopedHandle {
public:
    using Type = decltype(Traits::invalid());

    ScopedHandle() = default;
    explicit ScopedHandle(Type h) : h_(h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    Type get() const { return h_; }
    explicit operator bool() const { return Traits::valid(h_); }

    // Closes the handle held and takes `h`.
    void reset(Type h = Traits::invalid()) {
        if (Traits::valid(h_)) Traits::close(h_);
        h_ = h;
    }
    Type release() { return std::exchange(h_, Traits::invalid()); }
    // For out-parameters: closes the handle held and gives its cell.
    Type* put() {
        reset();
        return &h_;
    }

private:
    Type h_ = Traits::invalid();
};

namespace handle_traits {

// Kernel handles: both null and INVALID_HANDLE_VALUE mean "none".
struct Kernel {
    static HANDLE invalid() { return nullptr; }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { CloseHandle(h); }
};
struct Find {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { FindClose(h); }
};
// Predefined root keys (HKEY_LOCAL_MACHINE, ...) are never closed.
struct RegKey {
    static HKEY invalid() { return nullptr; }
    static bool valid(HKEY h) {
        return h != nullptr && (reinterpret_cast<ULONG_PTR>(h) & 0x80000000u) == 0;
    }
    static void close(HKEY h) { RegCloseKey(h); }
};
struct Module {
    static HMODULE invalid() { return nullptr; }
    static bool valid(HMODULE h) { return h != nullptr; }
    static void close(HMODULE h) { FreeLibrary(h); }
};
struct Service {
    static SC_HANDLE invalid() { return nullptr; }
    static bool valid(SC_HANDLE h) { return h != nullptr; }
    static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};
struct Local {
    static HLOCAL invalid() { return nullptr; }
    static bool valid(HLOCAL h) { return h != nullptr; }
    static void close(HLOCAL h) { LocalFree(h); }
};

}  // namespace handle_traits

using UniqueHandle = ScopedHandle<handle_traits::Kernel>;      // CloseHandle: processes, tokens, files, events
using UniqueFindHandle = ScopedHandle<handle_traits::Find>;    // FindClose
using UniqueRegKey = ScopedHandle<handle_traits::RegKey>;      // RegCloseKey
using UniqueModule = ScopedHandle<handle_traits::Module>;      // FreeLibrary
using UniqueServiceHandle = ScopedHandle<handle_traits::Service>;  // CloseServiceHandle
using UniqueLocal = ScopedHandle<handle_traits::Local>;        // LocalFree

// Memory that a call allocated with LocalAlloc and handed over as a typed pointer
// (CommandLineToArgvW, FormatMessageW with ALLOCATE_BUFFER).
template <typename T>
class LocalPtr {
public:
    LocalPtr() = default;
    explicit LocalPtr(T* p) : p_(p) {}
    ~LocalPtr() {
        if (p_) LocalFree(reinterpret_cast<HLOCAL>(p_));
    }
    LocalPtr(const LocalPtr&) = delete;
    LocalPtr& operator=(const LocalPtr&) = delete;
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// An owned reference to a COM interface.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller owns.
    explicit ComPtr(T* p) : p_(p) {}
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // For out-parameters (with IID_PPV_ARGS): releases the reference held first.
    T** put() {
        reset();
        return &p_;
    }

    // QueryInterface into another owner.
    template <typename U>
    HRESULT as(ComPtr<U>& out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put()));
    }

private:
    T* p_ = nullptr;
};

// COM on the calling thread for the life of the scope. Only an initialisation
// that succeeded (S_OK, or S_FALSE when COM was already initialised on the
// thread) is balanced by CoUninitialize; RPC_E_CHANGED_MODE and other failures
// are not.
class CoInitScope {
public:
    explicit CoInitScope(DWORD model = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~CoInitScope() {
        if (hr_ == S_OK || hr_ == S_FALSE) CoUninitialize();
    }
    CoInitScope(const CoInitScope&) = delete;
    CoInitScope& operator=(const CoInitScope&) = delete;
    HRESULT result() const { return hr_; }
    bool initialized() const { return hr_ == S_OK || hr_ == S_FALSE; }

private:
    HRESULT hr_;
};

// OLE on the calling thread, balanced the same way.
class OleInitScope {
public:
    OleInitScope() : hr_(OleInitialize(nullptr)) {}
    ~OleInitScope() {
        if (hr_ == S_OK || hr_ == S_FALSE) OleUninitialize();
    }
    OleInitScope(const OleInitScope&) = delete;
    OleInitScope& operator=(const OleInitScope&) = delete;
    HRESULT result() const { return hr_; }
    bool initialized() const { return hr_ == S_OK || hr_ == S_FALSE; }

private:
    HRESULT hr_;
};

}  // namespace zep

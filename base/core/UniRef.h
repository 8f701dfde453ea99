#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Owns one reference to a ReferencedObject (or anything with addRef/release).
// The raw-pointer constructor adopts a reference the caller already holds
// (a fresh object, or a getter's result); UniRef::retain adds one.
template <class T>
class UniRef {
public:
    UniRef() noexcept = default;
    UniRef(std::nullptr_t) noexcept {}
    explicit UniRef(T* adopted) noexcept : m_p(adopted) {}

    static UniRef retain(T* p) noexcept {
        if (p) p->addRef();
        return UniRef(p);
    }
    static UniRef adopt(T* p) noexcept { return UniRef(p); }

    UniRef(const UniRef& o) noexcept : m_p(o.m_p) {
        if (m_p) m_p->addRef();
    }
    UniRef(UniRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    UniRef(const UniRef<U>& o) noexcept : m_p(o.get()) {
        if (m_p) m_p->addRef();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    UniRef(UniRef<U>&& o) noexcept : m_p(o.detach()) {}

    ~UniRef() {
        if (m_p) m_p->release();
    }

    UniRef& operator=(const UniRef& o) noexcept {
        UniRef tmp(o);
        swap(tmp);
        return *this;
    }
    UniRef& operator=(UniRef&& o) noexcept {
        UniRef tmp(std::move(o));
        swap(tmp);
        return *this;
    }
    UniRef& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Releases the held reference and adopts p.
    void reset(T* adopted = nullptr) noexcept {
        T* old = std::exchange(m_p, adopted);
        if (old) old->release();
    }
    // Gives the reference to the caller, who must release it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(m_p, nullptr); }
    void swap(UniRef& o) noexcept { std::swap(m_p, o.m_p); }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    friend bool operator==(const UniRef& a, const UniRef& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const UniRef& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// Adds a reference to p and holds it.
template <class T>
UniRef<T> uniRetain(T* p) noexcept { return UniRef<T>::retain(p); }

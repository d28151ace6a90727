// Delegates: an object pointer and a function that receives it with the
// call's arguments. Bound to a member function with fromMember.
#pragma once

namespace LVR {

// Pairs an untyped object pointer with a function that restores its type. The object is not owned,
// so it must outlive every call made through the delegate or a copy of it.
template <class R, class A1, class A2>
class Delegate2 {
public:
    using Function = R (*)(void* object, A1, A2);

    Delegate2() = default;
    Delegate2(void* object, Function function) : target(object), call(function) {}

    // Method is a template argument, so the lambda captures nothing and converts to a plain
    // function pointer.
    template <class C, R (C::*Method)(A1, A2)>
    static Delegate2 fromMember(C* object)
    {
        return Delegate2(object, [](void* o, A1 a1, A2 a2) -> R { return (static_cast<C*>(o)->*Method)(a1, a2); });
    }

    explicit operator bool() const { return call != nullptr; }
    // Does not test the pointer: calling a default-constructed delegate calls null, so check
    // operator bool first.
    R operator()(A1 a1, A2 a2) const { return call(target, a1, a2); }

private:
    void* target = nullptr;
    Function call = nullptr;
};

// Works as Delegate2 does, with the same lifetime and null rules, for three arguments.
template <class R, class A1, class A2, class A3>
class Delegate3 {
public:
    using Function = R (*)(void* object, A1, A2, A3);

    Delegate3() = default;
    Delegate3(void* object, Function function) : target(object), call(function) {}

    template <class C, R (C::*Method)(A1, A2, A3)>
    static Delegate3 fromMember(C* object)
    {
        return Delegate3(object, [](void* o, A1 a1, A2 a2, A3 a3) -> R {
            return (static_cast<C*>(o)->*Method)(a1, a2, a3);
        });
    }

    explicit operator bool() const { return call != nullptr; }
    R operator()(A1 a1, A2 a2, A3 a3) const { return call(target, a1, a2, a3); }

private:
    void* target = nullptr;
    Function call = nullptr;
};

} // namespace LVR

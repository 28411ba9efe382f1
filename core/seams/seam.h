// Seams: the interface pointer a lower layer declares for a higher module to install at start-up.
// A seam is declared with ORVEL_SEAM, which registers it by its name as the program starts, so the
// start-up census walks every seam the linked modules declare: a new one cannot be left out of it,
// and one left empty shows by name. Reads and writes are those of an atomic pointer (installed once
// at start-up, read from any thread after).
//
// A seam is constant-initialised: an install that runs during the program's static initialisation
// (before the registration of its seam) is kept.
#pragma once

#include <atomic>

class seam_base {
  public:
    seam_base(const seam_base&) = delete;
    seam_base& operator=(const seam_base&) = delete;

    const char* name() const { return name_; }
    bool installed() const { return word_.load(std::memory_order_acquire) != nullptr; }
    const seam_base* next() const { return next_; }
    // The registered seams, the last registered first; null when none.
    static const seam_base* first();

  protected:
    constexpr explicit seam_base(const char* name) : name_(name) {}
    std::atomic<void*> word_{nullptr};

  private:
    friend struct seam_registration;
    const char* name_;
    seam_base* next_ = nullptr;
};

template <class I> class seam final : public seam_base {
  public:
    constexpr explicit seam(const char* name) : seam_base(name) {}
    I* load(std::memory_order order = std::memory_order_acquire) const {
        return static_cast<I*>(const_cast<void*>(word_.load(order)));
    }
    void store(I* p, std::memory_order order = std::memory_order_release) {
        word_.store(const_cast<void*>(static_cast<const void*>(p)), order);
    }
    I* operator->() const { return load(); }
    explicit operator bool() const { return installed(); }
};

// Links a seam into the census; made by ORVEL_SEAM beside each declaration.
struct seam_registration {
    explicit seam_registration(seam_base& s);
};

// Declares the seam `var` of interface `type` under the census name `name`, registered with it.
#define ORVEL_SEAM(type, var, name)                                                                          \
    constinit seam<type> var{name};                                                                          \
    const seam_registration var##_registration {                                                             \
        var                                                                                                  \
    }

#pragma once
// The application title and the per-user registry of running applications' titles, the
// stand-in for searching top-level windows by title. Holding a title is holding an
// abstract Unix socket named after the user and the title (on Windows a named mutex of the
// session, next to a search of the top-level windows by title), so the system frees it when
// the process ends and claiming it is atomic.
#ifdef _WIN32
// windows.h maps FindWindow to FindWindowA; include it once here and drop that macro, so that
// the interface's name means the same wherever windows.h comes in.
#include <windows.h>
#undef FindWindow
#endif

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace pelorin {

class IApplicationTitle {
 public:
  virtual ~IApplicationTitle() = default;
  virtual std::string Title() const = 0;
  virtual void SetTitle(std::string_view title) = 0;
  // Whether another running application of this user holds `title`.
  virtual bool FindWindow(std::string_view title) = 0;
  // The module instance handle's decimal value as the title trick uses it.
  virtual std::uintptr_t InstanceHandle() const = 0;
};

class TApplicationTitleRegistry final : public IApplicationTitle {
 public:
  // `scope` separates registries (the user's id by default; tests use their own).
  explicit TApplicationTitleRegistry(std::string scope = {});
  ~TApplicationTitleRegistry() override;
  TApplicationTitleRegistry(const TApplicationTitleRegistry&) = delete;
  TApplicationTitleRegistry& operator=(const TApplicationTitleRegistry&) = delete;

  std::string Title() const override { return title_; }
  // Takes the new title and releases the old one. A title another process holds is still
  // our title, only not registered; so is one that FindWindow found held by another.
  void SetTitle(std::string_view title) override;
  // Claims `title` for this process when nobody holds it (the search and the claim are one
  // step, so two processes never both find it free); true when another process holds it.
  bool FindWindow(std::string_view title) override;
  std::uintptr_t InstanceHandle() const override { return 4194304; }

  bool Registered() const { return fd_ != kNoClaim; }

 private:
#ifdef _WIN32
  using TClaim = void*;  // a mutex handle
  static constexpr TClaim kNoClaim = nullptr;
#else
  using TClaim = int;  // a bound socket
  static constexpr TClaim kNoClaim = -1;
#endif
  TClaim Claim(std::string_view title) const;  // kNoClaim when taken
  static void Release(TClaim claim);

  std::string scope_;
  std::string title_;
  TClaim fd_ = kNoClaim;                  // holds title_ while registered
  std::set<std::string> foundElsewhere_;  // titles FindWindow saw held by another process
};

}  // namespace pelorin

// An index built once per call that each search thread reads through a view of its own: the
// view holds no tables, only where the whole index is.
#pragma once

namespace common {

template <class Index>
class SharedOf {
 public:
  // A view of `whole` for a search thread; `whole` must outlive it and stay unchanged.
  static Index SharedView(const Index& whole) {
    Index view;
    view.shared_ = &whole;
    return view;
  }

 protected:
  // The index the tables are read from: the whole one for a view, else this one.
  const Index& self() const { return shared_ != nullptr ? *shared_ : static_cast<const Index&>(*this); }
  void ForgetShared() { shared_ = nullptr; }

 private:
  const Index* shared_ = nullptr;
};

}  // namespace common

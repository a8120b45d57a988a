#pragma once

// The only way to write the app state. A controller action opens one edit, writes the fields it
// changes through it, and lets it close; the store then announces, once, the flags of exactly the
// fields that changed (AppState.h maps each field to its flag). Edits nest: an action that calls
// another action joins its edit, and the announcement waits for the outermost edit to close, so
// observers never see a half-done action.
//
//   void ListController::goBox(const std::string& box) {
//     StateEdit edit = store_.edit();
//     edit.set<&AppState::box>(box);              // announced as Box when it differed
//     edit.change<&AppState::picked>().clear();   // announced as Picked
//   }                                             // changed(Box | Picked) here
//
// Only the controllers of app/Shell can open one (AppStore::edit is private to them); a check in
// the tests (tests/tools/state_writers.py) fails when other app code writes the state. Main thread
// only.

#include "Shell/AppState.h"

#include <cstdint>
#include <utility>

namespace brisvane {

class AppStore;

class StateEdit {
public:
  StateEdit(const StateEdit&) = delete;
  StateEdit& operator=(const StateEdit&) = delete;
  StateEdit(StateEdit&& other) noexcept;
  StateEdit& operator=(StateEdit&&) = delete;
  /// Closes the edit; closing the outermost one announces what every edit of it changed.
  ~StateEdit();

  /// Assigns `value` to the field when it differs from the field's value, and then marks the
  /// field changed; true when it was assigned.
  template <auto Member, class V> bool set(V&& value) {
    static_assert(fieldOf<Member> != unmapped, "add the field's fieldOf line in AppState.h");
    auto& field = state_->*Member;
    if (field == value) return false;
    field = std::forward<V>(value);
    mark(fieldOf<Member>);
    return true;
  }

  /// The field for a change in place, marked changed (whether or not the caller then changes it).
  template <auto Member> auto& change() {
    static_assert(fieldOf<Member> != unmapped, "add the field's fieldOf line in AppState.h");
    mark(fieldOf<Member>);
    return state_->*Member;
  }

  /// Announces the field as changed without writing it (an observer must hear it again).
  template <auto Member> void touch() {
    static_assert(fieldOf<Member> != unmapped, "add the field's fieldOf line in AppState.h");
    mark(fieldOf<Member>);
  }

  const AppState& state() const { return *state_; }

private:
  friend class AppStore;
  StateEdit(AppStore& store, AppState& state);
  void mark(uint32_t fields);

  AppStore* store_;
  AppState* state_;
};

} // namespace brisvane

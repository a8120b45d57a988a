#pragma once

// A widget whose size its host sets from what it learns later (a message's page reports its
// height) is resized at once, while the layouts around it only ask to be redone on the event
// loop's next turns, one level a turn: until then the widget runs past its parent and over what
// follows it. layOutUpNow runs those passes now. Main thread only.

class QWidget;

namespace brisvane {

/// Runs now, from `widget` up to its window, the layout passes its change of size asked for, in
/// the order the event loop would run them (a scroll area's page takes its new height on the
/// way), so that every ancestor holds what it contains when the caller returns.
void layOutUpNow(QWidget* widget);

} // namespace brisvane

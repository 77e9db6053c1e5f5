/*
 * Names the five kinds of change a desktop window can report.
 */
#pragma once

namespace desktop {

enum class WindowEvent { Resized, Moved, Focused, Unfocused, ScaleFactorChanged };

}  // namespace desktop

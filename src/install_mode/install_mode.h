#pragma once

namespace zep {

// Performs the whole installation on the calling thread.
void run_silent_install();
// Shows the install window until the user closes it.
void run_ui_install();

}  // namespace zep

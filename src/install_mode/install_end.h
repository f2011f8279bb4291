#pragma once
// The end of the installation's hooks, in both modes: a cancel the user
// asked for becomes the run's failure (1602), then the scripts' library
// settles what the installation changed (zep_finish_install: it keeps the
// changes of a run that succeeded and undoes those of one that failed).
namespace zep {

// Called once before_complete has returned (or the hooks stopped on a
// failure); again later does nothing more. Takes the engine lock.
void finish_installation();

}  // namespace zep

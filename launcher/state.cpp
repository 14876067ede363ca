#include "launcher/state.h"

// Zeroed by the loader: every text empty, every pointer and handle null.
LauncherState g_state;

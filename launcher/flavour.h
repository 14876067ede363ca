// Which flavour of the launcher this image is: the windowed one (GUI
// subsystem, no console of its own) or the console one (console subsystem:
// it shares the terminal it is started from, and the terminal waits for it).
//
// Both flavours link the very same compiled code; the subsystem field of the
// image header differs, and so does the small table of shell calls each
// links (base/shell_calls.h). So the flavour is read from that field at run
// time rather than fixed when the code is compiled.
#pragma once

enum class LauncherFlavour { Windowed, Console };

// The flavour of the image this code is linked into, from the Subsystem field
// of its own optional header. Cannot fail: the loader has already checked the
// header it reads.
LauncherFlavour own_image_flavour();

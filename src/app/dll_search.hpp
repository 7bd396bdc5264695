// Windows: DLLs are loaded from System32 only, never from the program's
// folder or the current directory.
#pragma once

namespace orlo {

// Called first in main, before anything can load a DLL at run time.
void restrictDllSearch();

}  // namespace orlo

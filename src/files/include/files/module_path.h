// The full path of the program's own file, for the file layer.
#pragma once

// The program's full path, read once on the first call (the foundation
// library's module-path query) and kept until the process ends; every call
// returns the same text. Empty when Windows could not tell it.
const wchar_t* get_module_file_path();

// What the program does before its entry runs the application, on both
// builds: the program's resource archive is the one the messages and the
// installer database come from, and the tables of makers of the lower
// modules are filled (property generators, inspectors, registration settings
// and operations, the anti-tamper protection's and the branding's clients,
// the wizard's brands).
#pragma once

namespace VexaInstaller {

void PrepareProgram();

}  // namespace VexaInstaller

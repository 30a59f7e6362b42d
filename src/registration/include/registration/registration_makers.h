// What this layer hands the logic at start: the registration settings of
// every service context, the operations its batches make by class name, and
// the reader of an older file-sync client's settings.
#pragma once

namespace VexaInstaller {

// Fills the logic's tables: every service context gets a UlvoManagementImpl;
// the logic's batches can make this layer's operations by class name
// (ResolveRegistrationAddressOperation, ResolveFssOnbordingAutoStartOperation
// and, where the cloud clients are built, CheckCloudRegistrationOperation);
// LegacyFiles::CreateSettings gives a LegacyFiles::WinSettings. The program
// calls it once at start, before the installation files are set.
void RegisterRegistrationMakers();

}  // namespace VexaInstaller

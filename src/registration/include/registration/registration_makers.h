// What this layer hands the layers below it at start: the registration
// settings of every service context, the operations its batches make by class
// name, the anti-tamper and branding clients, and the reader of an older
// file-sync client's settings.
#pragma once

namespace VexaInstaller {

// Fills the lower layers' tables: every service context gets a
// UlvoManagementImpl; the logic's batches can make this layer's operations by
// class name (ResolveRegistrationAddressOperation,
// ResolveFssOnbordingAutoStartOperation and CheckCloudRegistrationOperation);
// the anti-tamper check gets a RestApiClient, the branding initialisation a
// BrandingApiImpl, and LegacyFiles::CreateSettings a LegacyFiles::WinSettings.
// The program calls it once at start, before the installation files are set.
void RegisterRegistrationMakers();

}  // namespace VexaInstaller

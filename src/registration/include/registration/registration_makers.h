// What this layer puts into the tables of the layers below it.
#pragma once

namespace VexaInstaller {

// Fills the lower layers' tables: every service context gets a
// UlvoManagementImpl; the logic's batches can make this layer's operations by
// class name (ResolveRegistrationAddressOperation,
// ResolveFssOnbordingAutoStartOperation and, where the cloud clients are
// built, CheckCloudRegistrationOperation); the anti-tamper check gets a
// RestApiClient and the branding initialisation a BrandingApiImpl. The
// program calls it once at start, before the installation files are set.
void RegisterRegistrationMakers();

}  // namespace VexaInstaller

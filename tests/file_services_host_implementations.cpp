// The implementations the contract cases run on in this build: the fake and
// the host's services, bare and through the wrapper that notes reasons.
#include "file_services_host_platforms.h"

namespace contract {

const std::vector<Implementation> kImplementations = {
    {"Fake", [] { return std::unique_ptr<Platform>(new FakePlatform); }},
    {"Host", [] { return std::unique_ptr<Platform>(new HostPlatform(&walkCacheFileServices)); }},
    {"HostReporting",
     [] { return std::unique_ptr<Platform>(new HostPlatform(&hostReportingFileServices)); }},
};

}  // namespace contract

#pragma once
// Manifests for the update checker's tests: a valid one for this build's
// official host and team, and its JSON text.

#include <nlohmann/json.hpp>
#include <string>

#include "core/BuildInfo.h"
#include "updates/UpdateManifest.h"

namespace sv::updates::testing {

inline std::string officialHost() {
    return std::string(buildinfo::officialWebsiteHost);
}
inline std::string teamID() {
    return std::string(buildinfo::developerTeamID);
}

inline http::Url officialUrl(const std::string& path) {
    return *http::Url::parse("https://" + officialHost() + path);
}

inline UpdateManifest validManifest(const std::string& version = "9.4.2", std::int64_t build = 420) {
    UpdateManifest m;
    m.schema = 1;
    m.version = version;
    m.build = build;
    m.minimumMacOS = "5.10";
    m.downloadURL = officialUrl("/download/Sundervale-" + version + ".tar.gz");
    m.releaseNotesURL = officialUrl("/releases/" + version);
    m.sha256 = std::string(64, 'a');
    m.size = 12'345'678;
    m.publishedAt = "2025-03-01T12:00:00Z";
    m.teamID = teamID();
    return m;
}

inline std::string manifestText(const UpdateManifest& m) {
    return m.toJson().dump();
}

}  // namespace sv::updates::testing

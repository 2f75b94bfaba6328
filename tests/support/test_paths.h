#pragma once

// Where the tests find the source tree, the generated fixtures and the libraries.
inline const char *SourceDir() { return ZELK_SOURCE_DIR; }
inline const char *FixtureDir() { return ZELK_FIXTURE_DIR; }
inline const char *PluginPath() { return ZELKALAC_PLUGIN_PATH; }
inline const char *HostPath() { return ZELK_HOST_PATH; }

#pragma once

#include <QString>

namespace orvane {

// The per-user cache: $XDG_CACHE_HOME/orvane, else ~/.cache/orvane; never below the working
// directory, where anyone who can write there could plant a tar. Created with mode 0700 (an
// existing one of this user is narrowed to it). Empty when no home or cache directory is known.
QString userCacheDir();

// Container tars fetched from the cloud, and the default of deploy-containers without --tars:
// userCacheDir() + "/containers".
QString defaultContainerCacheDir();

}  // namespace orvane

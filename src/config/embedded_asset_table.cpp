/*
 * Wraps the packed page files in an AssetTable bound to kIpcOrigin.
 */
#include "config/asset_table.h"
#include "config/identity.h"

namespace config {

AssetTable embedded_asset_table() {
  return AssetTable(embedded_assets(), std::string(kIpcOrigin));
}

}  // namespace config

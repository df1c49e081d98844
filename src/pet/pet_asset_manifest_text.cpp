// Written by tools/make-pet-images together with tests/fixtures/pet-images/; do not edit.
#include "pet/pet_asset_manifest.h"

namespace orvane::pet {

const std::string_view k_embedded_pet_asset_manifest = R"manifest({
  "version": 1,
  "assets": [
    {
      "sha256": "c199132e943423344d489ae1371964e8c086e8044882d23fdc14ad42291631f4",
      "file": "c199132e943423344d489ae1371964e8c086e8044882d23fdc14ad42291631f4.webp",
      "bytes": 1018,
      "mime": "image/webp"
    },
    {
      "sha256": "f30e9ef0ca439784e6869ca62dc783b18ebe6045bf17097b45a94f03141d2b7b",
      "file": "f30e9ef0ca439784e6869ca62dc783b18ebe6045bf17097b45a94f03141d2b7b.webp",
      "bytes": 1050,
      "mime": "image/webp"
    },
    {
      "sha256": "84574aa255e65ddb8b3f0ced4590cb44f010bf9436c6b556b3b27d47e57f1f86",
      "file": "84574aa255e65ddb8b3f0ced4590cb44f010bf9436c6b556b3b27d47e57f1f86.webp",
      "bytes": 984,
      "mime": "image/webp"
    },
    {
      "sha256": "7b22a04db0df7aadf3591a2d7dc5da7bf7635426520c0ddb9bb08392ced75f10",
      "file": "7b22a04db0df7aadf3591a2d7dc5da7bf7635426520c0ddb9bb08392ced75f10.webp",
      "bytes": 1016,
      "mime": "image/webp"
    },
    {
      "sha256": "a3bb94a24e863249abd460cf64aa580b6ab630f26f2edc4445a0499bc2c44c18",
      "file": "a3bb94a24e863249abd460cf64aa580b6ab630f26f2edc4445a0499bc2c44c18.webp",
      "bytes": 1018,
      "mime": "image/webp"
    },
    {
      "sha256": "af78e50b9fc6a4dc6211cee60e96b1e2bbc9180dd9a8c8d2ff470b3394bf8d2e",
      "file": "af78e50b9fc6a4dc6211cee60e96b1e2bbc9180dd9a8c8d2ff470b3394bf8d2e.webp",
      "bytes": 1060,
      "mime": "image/webp"
    },
    {
      "sha256": "4c5c8738e6bec760b496b349eed5940ef0874cc57516088e3771ffb840903f3a",
      "file": "4c5c8738e6bec760b496b349eed5940ef0874cc57516088e3771ffb840903f3a.webp",
      "bytes": 978,
      "mime": "image/webp"
    },
    {
      "sha256": "82eb33e9cd035ac84e1e82325f77862e2145f0f608293849ce81367a5f8546c9",
      "file": "82eb33e9cd035ac84e1e82325f77862e2145f0f608293849ce81367a5f8546c9.webp",
      "bytes": 1010,
      "mime": "image/webp"
    }
  ]
})manifest";

} // namespace orvane::pet

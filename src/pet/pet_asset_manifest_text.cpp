// Written by tools/make-pet-images together with tests/fixtures/pet-images/; do not edit.
#include "pet/pet_asset_manifest.h"

namespace orvane::pet {

const std::string_view k_embedded_pet_asset_manifest = R"manifest({
  "version": 1,
  "assets": [
    {
      "sha256": "084143637ee4b6722bbe074ad5b44dcf99f9e5d907fbe74640f2ba795cc33c90",
      "file": "084143637ee4b6722bbe074ad5b44dcf99f9e5d907fbe74640f2ba795cc33c90.webp",
      "bytes": 1604,
      "mime": "image/webp"
    },
    {
      "sha256": "118b9f5b97f330886ad01b68d667539578bc2bd517e6431494a264f34d29f818",
      "file": "118b9f5b97f330886ad01b68d667539578bc2bd517e6431494a264f34d29f818.webp",
      "bytes": 738,
      "mime": "image/webp"
    },
    {
      "sha256": "179a35fa836dc0b322e5f875c6327322855dff68c2697fd4de40cfe8fd37da0f",
      "file": "179a35fa836dc0b322e5f875c6327322855dff68c2697fd4de40cfe8fd37da0f.webp",
      "bytes": 834,
      "mime": "image/webp"
    },
    {
      "sha256": "1b87fd570b18e7013d3ef17e43b4cd80acd98909339f2f9b3e586e45e3196109",
      "file": "1b87fd570b18e7013d3ef17e43b4cd80acd98909339f2f9b3e586e45e3196109.webp",
      "bytes": 1484,
      "mime": "image/webp"
    },
    {
      "sha256": "29337847bea199a07bda585d484c3d3930503fd3c8d53faef16f27172fb3a7cc",
      "file": "29337847bea199a07bda585d484c3d3930503fd3c8d53faef16f27172fb3a7cc.webp",
      "bytes": 996,
      "mime": "image/webp"
    },
    {
      "sha256": "30e352874464edc6eb96851042bd031041fede7c2d98f2c54af0d137f9004979",
      "file": "30e352874464edc6eb96851042bd031041fede7c2d98f2c54af0d137f9004979.webp",
      "bytes": 1824,
      "mime": "image/webp"
    },
    {
      "sha256": "5b968bce49128e2f04adb00ee2ebcc909c7b8320d84048b83b755ff935e6b6b9",
      "file": "5b968bce49128e2f04adb00ee2ebcc909c7b8320d84048b83b755ff935e6b6b9.webp",
      "bytes": 1378,
      "mime": "image/webp"
    },
    {
      "sha256": "5c4a11fdae35624ddc6b259c9d1166e5d2721bc07b6a1f5be6eabd3471237d1e",
      "file": "5c4a11fdae35624ddc6b259c9d1166e5d2721bc07b6a1f5be6eabd3471237d1e.webp",
      "bytes": 852,
      "mime": "image/webp"
    },
    {
      "sha256": "7145f5248331079c39f272fb96eb5ee4c470d115bfe403b88841ad2890d4eaec",
      "file": "7145f5248331079c39f272fb96eb5ee4c470d115bfe403b88841ad2890d4eaec.webp",
      "bytes": 870,
      "mime": "image/webp"
    },
    {
      "sha256": "77b7115933d5ef2f24a5e3f5331e7891819037e56cbc47a7b2cad3a0d9f3e650",
      "file": "77b7115933d5ef2f24a5e3f5331e7891819037e56cbc47a7b2cad3a0d9f3e650.webp",
      "bytes": 972,
      "mime": "image/webp"
    },
    {
      "sha256": "78fdca10b274f920daa7ca8c4f3a8a88cdc9e66cdf4ea68fc6038de5a9e1f653",
      "file": "78fdca10b274f920daa7ca8c4f3a8a88cdc9e66cdf4ea68fc6038de5a9e1f653.webp",
      "bytes": 1858,
      "mime": "image/webp"
    },
    {
      "sha256": "84574aa255e65ddb8b3f0ced4590cb44f010bf9436c6b556b3b27d47e57f1f86",
      "file": "84574aa255e65ddb8b3f0ced4590cb44f010bf9436c6b556b3b27d47e57f1f86.webp",
      "bytes": 984,
      "mime": "image/webp"
    },
    {
      "sha256": "9b71b147d0caf0b1d1c65daf049959d6274295cd04d9ab85810224556570980e",
      "file": "9b71b147d0caf0b1d1c65daf049959d6274295cd04d9ab85810224556570980e.webp",
      "bytes": 2208,
      "mime": "image/webp"
    },
    {
      "sha256": "a3bb94a24e863249abd460cf64aa580b6ab630f26f2edc4445a0499bc2c44c18",
      "file": "a3bb94a24e863249abd460cf64aa580b6ab630f26f2edc4445a0499bc2c44c18.webp",
      "bytes": 1018,
      "mime": "image/webp"
    },
    {
      "sha256": "a7a0b929cf7b653bfa020a99c5cce10da06e7fab7c4bae7a0f47e1c93e38afc8",
      "file": "a7a0b929cf7b653bfa020a99c5cce10da06e7fab7c4bae7a0f47e1c93e38afc8.webp",
      "bytes": 1466,
      "mime": "image/webp"
    },
    {
      "sha256": "a95f73b5e76bd9c970f8f4d69813f6d90ffafdb46f997df544d3a063d1553ef2",
      "file": "a95f73b5e76bd9c970f8f4d69813f6d90ffafdb46f997df544d3a063d1553ef2.webp",
      "bytes": 1584,
      "mime": "image/webp"
    },
    {
      "sha256": "ae3126b7e291d237e59a3f2ac69a99aeef9aa81dfdcd5bd406701bc88b9e171e",
      "file": "ae3126b7e291d237e59a3f2ac69a99aeef9aa81dfdcd5bd406701bc88b9e171e.webp",
      "bytes": 1250,
      "mime": "image/webp"
    },
    {
      "sha256": "b802d8b48ce6cc556a8dcf4d5bc8a129e2c730f9db46253e79dbcbb07f5a1fa4",
      "file": "b802d8b48ce6cc556a8dcf4d5bc8a129e2c730f9db46253e79dbcbb07f5a1fa4.webp",
      "bytes": 1264,
      "mime": "image/webp"
    },
    {
      "sha256": "b95b31a47008c6623818504e11e10382b5f185e19ff407eb7db7ecf876f5d211",
      "file": "b95b31a47008c6623818504e11e10382b5f185e19ff407eb7db7ecf876f5d211.webp",
      "bytes": 1362,
      "mime": "image/webp"
    },
    {
      "sha256": "bb300196b36591ddb49c0679b888eee139104734bff136c71234022ebdef37c9",
      "file": "bb300196b36591ddb49c0679b888eee139104734bff136c71234022ebdef37c9.webp",
      "bytes": 1908,
      "mime": "image/webp"
    },
    {
      "sha256": "bf0455722f94fb61e758f1ba4f8dce85a1659834d2ce29c830973ff99d52a448",
      "file": "bf0455722f94fb61e758f1ba4f8dce85a1659834d2ce29c830973ff99d52a448.webp",
      "bytes": 1266,
      "mime": "image/webp"
    },
    {
      "sha256": "c199132e943423344d489ae1371964e8c086e8044882d23fdc14ad42291631f4",
      "file": "c199132e943423344d489ae1371964e8c086e8044882d23fdc14ad42291631f4.webp",
      "bytes": 1018,
      "mime": "image/webp"
    },
    {
      "sha256": "c819a54aa348975fc5115bf0e964c6b3978b092b5e8ed5dcd776fae733b06c93",
      "file": "c819a54aa348975fc5115bf0e964c6b3978b092b5e8ed5dcd776fae733b06c93.webp",
      "bytes": 1750,
      "mime": "image/webp"
    },
    {
      "sha256": "cc5bfc6959b1d99b907106ef4c345039171d4dc2451315f909bbaff473c97c08",
      "file": "cc5bfc6959b1d99b907106ef4c345039171d4dc2451315f909bbaff473c97c08.webp",
      "bytes": 956,
      "mime": "image/webp"
    },
    {
      "sha256": "d059742d95730005193e6b7257924b1344248d7fc28bb8e1a9f6deac92970976",
      "file": "d059742d95730005193e6b7257924b1344248d7fc28bb8e1a9f6deac92970976.webp",
      "bytes": 1718,
      "mime": "image/webp"
    },
    {
      "sha256": "dc73378d77ddcfead27bc09fc4057ff5aaac9c5c932bcbbf2e0e7de111c249f3",
      "file": "dc73378d77ddcfead27bc09fc4057ff5aaac9c5c932bcbbf2e0e7de111c249f3.webp",
      "bytes": 1594,
      "mime": "image/webp"
    },
    {
      "sha256": "e6a56ea9a775bd5803682d2982654b2424d2806a1806d445062a1efac32e67d1",
      "file": "e6a56ea9a775bd5803682d2982654b2424d2806a1806d445062a1efac32e67d1.webp",
      "bytes": 1484,
      "mime": "image/webp"
    },
    {
      "sha256": "fef9b5223b745392c1dd3546ff8b5ef102deca04d0729e4236cac07fbc68868e",
      "file": "fef9b5223b745392c1dd3546ff8b5ef102deca04d0729e4236cac07fbc68868e.webp",
      "bytes": 1378,
      "mime": "image/webp"
    }
  ]
})manifest";

} // namespace orvane::pet

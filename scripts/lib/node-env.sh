# Sourced by the project's scripts: puts the Node that scripts/bootstrap chose first on PATH.
# Bootstrap leaves a bin/ folder in build/node (or $ORVANE_NODE_DIR) only when the system's node
# is older than web/package.json's engines ask for; otherwise the system's node stays first.
orvane_node_bin=${ORVANE_NODE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/node}/bin
if [[ -x $orvane_node_bin/node && :$PATH: != *:$orvane_node_bin:* ]]; then
  export PATH=$orvane_node_bin:$PATH
fi
unset orvane_node_bin

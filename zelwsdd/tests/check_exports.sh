#!/bin/sh
# Usage: check_exports.sh libbeacon.so
# libbeacon's interface is its ZelWsdd classes: none of the gSOAP code it
# compiles (WS-Discovery plugin, client stubs, its copy of the logging plugin,
# the discovery callbacks) may be visible to the program that loads it.
set -eu
lib=$1
defined=$(nm -D -C --defined-only "$lib" | awk '{sub(/^[0-9a-f]+ . /, ""); print}')
status=0
for pattern in '^soap_' '^logging' '^wsdd_event_' '^env_namespaces' '^namespaces$'; do
  found=$(printf '%s\n' "$defined" | grep -E "$pattern" || true)
  if [ -n "$found" ]; then
    echo "exported but private: $found" >&2
    status=1
  fi
done
for needed in 'ZelWsdd::Beacon::Beacon' 'ZelWsdd::WSDDService::IsMatch' 'ZelWsdd::JoinQNames' \
              'ZelWsdd::ZelTypesMaster::SetTypeValue' 'typeinfo for ZelWsdd::IBeaconObserver' \
              'typeinfo for ZelWsdd::IProbeQueryResult' 'vtable for ZelWsdd::Beacon'; do
  if ! printf '%s\n' "$defined" | grep -qF "$needed"; then
    echo "missing export: $needed" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "libbeacon exports only its interface"
exit $status

#!/bin/sh
# Builds the real-kernel guest from Debian packages into a folder:
#   scripts/kernel-guest/build-guest.sh <folder>
# Leaves <folder>/vmlinuz and <folder>/initrd.gz. The kernel is the one
# linux-image-amd64 depends on right now (never a pinned version: old ones
# leave the mirror); its package is downloaded once per version and only the
# kernel and the module folders the guest needs are unpacked.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
folder="$1"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"

resolve_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

package="$(resolve_kernel_package)"
if [ -z "$package" ]; then
  apt-get update -qq
  package="$(resolve_kernel_package)"
fi
[ -n "$package" ] || { echo "build-guest: apt knows no linux-image-amd64" >&2; exit 1; }
version="${package#linux-image-}"
kernel="$folder/$package"

if [ ! -f "$kernel/unpacked" ]; then
  rm -rf "$kernel"
  mkdir -p "$kernel/download" "$kernel/root"
  if ! (cd "$kernel/download" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null); then
    # The lists may name a version the mirror no longer has.
    apt-get update -qq
    (cd "$kernel/download" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
  fi
  set --
  for part in drivers/usb sound drivers/virtio net/9p fs/9p fs/overlayfs fs/configfs fs/netfs fs/fscache \
    drivers/media/mc; do
    set -- "$@" "./lib/modules/$version/kernel/$part/*" "./usr/lib/modules/$version/kernel/$part/*"
  done
  dpkg-deb --fsys-tarfile "$kernel"/download/*.deb |
    tar -x -C "$kernel/root" --wildcards --no-wildcards-match-slash --ignore-failed-read \
      "./boot/vmlinuz-$version" "./lib/modules/$version/modules.*" "./usr/lib/modules/$version/modules.*" \
      --wildcards-match-slash "$@" 2>/dev/null || true
  modules="$kernel/root/lib/modules/$version"
  [ -d "$modules" ] || modules="$kernel/root/usr/lib/modules/$version"
  [ -f "$kernel/root/boot/vmlinuz-$version" ] && [ -d "$modules/kernel/drivers/usb" ] ||
    { echo "build-guest: $package did not unpack as expected" >&2; exit 1; }
  rm -rf "$kernel/download"
  touch "$kernel/unpacked"
fi

# The initramfs: busybox, the modules the guest loads (with what they need,
# in load order, listed in /modules.list), and the init that mounts the
# host's root and runs the job in it.
guest_modules="virtio_pci 9pnet_virtio 9p overlay configfs dummy_hcd gadgetfs libcomposite usb_f_midi
  vhci-hcd snd-usb-audio snd-seq snd-seq-midi"
modules="$kernel/root/lib/modules/$version"
[ -d "$modules" ] || modules="$kernel/root/usr/lib/modules/$version"
depmod -b "${modules%/lib/modules/*}" "$version"
staging="$folder/initramfs"
rm -rf "$staging"
mkdir -p "$staging/bin" "$staging/modules" "$staging/proc" "$staging/sys" "$staging/dev" "$staging/host" \
  "$staging/rw" "$staging/newroot"
cp /bin/busybox "$staging/bin/busybox"
# shellcheck disable=SC2086
modprobe -d "${modules%/lib/modules/*}" -S "$version" --show-depends -a $guest_modules |
  awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r module; do
  cp "$module" "$staging/modules/"
  echo "/modules/$(basename "$module")" >>"$staging/modules.list"
done
cp "$here/init" "$staging/init"
chmod +x "$staging/init"
(cd "$staging" && find . | cpio -o -H newc --quiet | gzip -1) >"$folder/initrd.gz"
cp "$kernel/root/boot/vmlinuz-$version" "$folder/vmlinuz"
rm -rf "$staging"
echo "$version" >"$folder/kernel-version"

# Applies the changed udev rule to instruments that are already plugged in, so
# they can be opened without re-plugging. udevd answers on its control socket;
# without it (a chroot, a container, an image build) the rule simply applies
# when udev next starts, and installing or removing the package still succeeds.
reload_udev_rules() {
    if [ -S /run/udev/control ] && command -v udevadm >/dev/null 2>&1; then
        udevadm control --reload-rules || true
        udevadm trigger --subsystem-match=usb --attr-match=idVendor=28e9 || true
    fi
}

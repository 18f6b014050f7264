"""Files both ways through the real windows and the real pickers: the viewer's "Dosya
Gonder" on its tab, the host's offer dialog and folder picker, a refusal, a file over the
connection's limit refused and then sent once the limit is raised in the viewer's "Baglanti
Ayarlari", the host's "Dosya Gonder" to a viewer that cancels its folder picker, and the file
clipboard both ways (the host's "Dosya Kopyala" and "Yapistir ve Istek Gonder" buttons, the
viewer's Ctrl+Shift+C and Ctrl+Shift+V over the picture); every received file is byte for
byte the one sent, in the folder the user chose or the default one."""

import hashlib
import os

import journey
from journey import SessionCase, extents, wait_until

MIB = 1024 * 1024
# A fresh tab's limit is 200 MB (MiB); a file of exactly that size may go, one byte more not.
DEFAULT_LIMIT_MB = 200
LARGE = DEFAULT_LIMIT_MB * MIB + 1
# One step of the dialog's size slider up from 200: 101 steps over 10..1024 MB.
RAISED_LIMIT_MB = 211


def write_file(path, size, seed):
    # Bytes that differ from piece to piece, so a lost, repeated or swapped piece shows.
    block = hashlib.sha256(seed.encode()).digest() * 2048
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= len(block)
            block = hashlib.sha256(block[:64]).digest() * 2048
    return path


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


class Files(SessionCase):
    def arrived(self, folder, source):
        """Waits for the file of this name in the folder with the source's size, then
        compares the bytes."""
        path = os.path.join(folder, os.path.basename(source))
        size = os.path.getsize(source)
        # A deadline that grows with the file: under the sanitizer 200 MB took 95 s.
        wait_until(lambda: os.path.isfile(path) and os.path.getsize(path) == size,
                   f"{path} with {size} bytes", timeout=120 + size / MIB)
        self.assertEqual(sha256(path), sha256(source), path)
        return path

    def sees(self, app, text):
        wait_until(lambda: any(text in t for t in app.texts()), f"{app.name} to show {text!r}")

    def viewer_picks(self, source):
        self.viewer.press("Dosya Gonder", role="filler")
        self.viewer.choose_in_file_dialog("Dosya secin", source)

    def viewer_sends(self, source):
        self.viewer_picks(source)
        self.host.find("Dosya Transferi", role="label")

    def viewer_keys(self, combination):
        """A key combination on the viewer's picture, which takes the keyboard once clicked
        (the click lands on the host's mark, which does nothing with it)."""
        x, y, width, height = wait_until(lambda: self.on_viewer(self.MARK),
                                         "the host's mark in the viewer's picture")
        self.viewer_screen.click(x + width // 2, y + height // 2)
        self.viewer_screen.key(combination)

    def raise_file_limit(self):
        """One step up of the size slider in the viewer's "Baglanti Ayarlari", by the
        keyboard as a user does once the slider has the focus."""
        viewer = self.viewer
        viewer.press("Ayarlar", role="filler")
        dialog = viewer.find(contains="Baglanti Ayarlari (", role="dialog")
        title = f"Maksimum Dosya Boyutu ({DEFAULT_LIMIT_MB} MB)"
        slider = viewer.scroll_to(lambda: min(
            viewer.find_all(role="slider"),
            key=lambda node: journey.distance(node, viewer.find(title, role="label"))))
        x, y, width, height = extents(slider)
        value = slider.queryValue()
        # A click on the handle gives the focus and leaves the value as it is.
        share = (value.currentValue - value.minimumValue) / (value.maximumValue
                                                             - value.minimumValue)
        handle = 16
        viewer.screen.click(x + handle / 2 + share * (width - handle), y + height // 2)
        wait_until(lambda: slider.getState().contains(journey.pyatspi.STATE_FOCUSED),
                   "the size slider to take the focus")
        viewer.find(title, role="label")
        self.viewer_screen.key("Right")
        viewer.find(f"Maksimum Dosya Boyutu ({RAISED_LIMIT_MB} MB)", role="label")
        self.step(f"viewer: the file limit raised to {RAISED_LIMIT_MB} MB")
        viewer.press("Kapat", near=dialog)
        viewer.gone(contains="Baglanti Ayarlari (", role="dialog")

    def test_files_both_ways(self):
        host, viewer = self.host, self.viewer
        inbox = os.path.join(self.folder, "host inbox")
        viewer_inbox = os.path.join(self.folder, "viewer inbox")
        outbox = os.path.join(self.folder, "to send")
        for folder in (inbox, viewer_inbox, outbox):
            os.makedirs(folder)
        self.join()

        self.step("viewer: Dosya Gonder, a name with Turkish letters and spaces")
        named = write_file(os.path.join(outbox, "Türkçe ağ dosyası ŞİĞ ı.txt"), 70_000, "n")
        self.viewer_sends(named)
        self.sees(host, "Türkçe ağ dosyası ŞİĞ ı.txt")
        self.step("host: Kabul Et, then its folder in the folder picker")
        host.press("Kabul Et", role="filler")
        host.choose_in_file_dialog("Kaydetme klasoru secin", inbox)
        self.arrived(inbox, named)
        self.sees(viewer, "Gonderildi: Türkçe ağ dosyası ŞİĞ ı.txt")

        self.step("viewer: a file the host declines")
        declined = write_file(os.path.join(outbox, "istenmeyen.bin"), 3000, "d")
        self.viewer_sends(declined)
        host.press("Reddet", role="filler")
        self.sees(viewer, "Karsi taraf dosya transferini reddetti.")
        self.assertEqual(sorted(os.listdir(inbox)), ["Türkçe ağ dosyası ŞİĞ ı.txt"])

        self.step(f"viewer: a file one byte over the {DEFAULT_LIMIT_MB} MB limit")
        large = write_file(os.path.join(outbox, "buyuk.bin"), LARGE, "l")
        self.viewer_picks(large)
        self.sees(viewer, f"Dosya limiti asildi ({DEFAULT_LIMIT_MB} MB).")
        # Refused before any offer: the host is asked nothing.
        self.assertFalse(host.find_all("Dosya Transferi", role="label"))

        self.raise_file_limit()
        self.step(f"viewer: the same {LARGE} bytes under the raised limit")
        self.viewer_sends(large)
        host.press("Kabul Et", role="filler")
        host.choose_in_file_dialog("Kaydetme klasoru secin", inbox)
        started = journey.time.monotonic()
        self.arrived(inbox, large)
        journey.log(f"{LARGE} bytes arrived in {journey.time.monotonic() - started:.1f} s")
        self.sees(viewer, "Gonderildi: buyuk.bin")

        self.step("host: Dosya Gonder; the viewer accepts and cancels its folder picker")
        back = write_file(os.path.join(outbox, "hosttan geri ç.bin"), 40_000, "h")
        host.press("Dosya Gonder")
        host.choose_in_file_dialog("Dosya secin", back)
        viewer.find("Dosya Transferi", role="label")
        viewer.press("Kabul Et", role="filler")
        viewer.find("Kaydetme klasoru secin", role="dialog")
        viewer.press("Cancel")
        # Without a chosen folder the file goes to KivoTransfers in the downloads folder.
        viewer_default = os.path.join(self.folder, "viewer-home", "Downloads", "KivoTransfers")
        self.arrived(viewer_default, back)
        self.sees(host, "Gonderildi: hosttan geri ç.bin")

        self.step("host: Dosya Kopyala; the viewer is told of the file")
        copied = write_file(os.path.join(outbox, "host panosu ş.bin"), 150_000, "c")
        host.press("Dosya Kopyala")
        host.choose_in_file_dialog("Dosya secin", copied)
        self.sees(viewer, "Host panoya dosya aldi: host panosu ş.bin (146.5 KB)")
        self.step("viewer: Ctrl+Shift+V over the picture; accepts into its own folder")
        self.viewer_keys("ctrl+shift+v")
        viewer.find("Dosya Transferi", role="label")
        self.sees(viewer, "host panosu ş.bin")
        viewer.press("Kabul Et", role="filler")
        viewer.choose_in_file_dialog("Kaydetme klasoru secin", viewer_inbox)
        self.arrived(viewer_inbox, copied)
        self.sees(host, "Gonderildi: host panosu ş.bin")

        self.step("viewer: Ctrl+Shift+C over the picture; the host's paste button lights up")
        pasted = write_file(os.path.join(outbox, "viewer panosu ğ.bin"), 90_000, "p")
        self.viewer_keys("ctrl+shift+c")
        viewer.choose_in_file_dialog("Dosya secin", pasted)
        self.sees(host, "Karsi taraf panoya dosya aldi: viewer panosu ğ.bin (87.9 KB)")
        self.step("host: Yapistir ve Istek Gonder; accepts and cancels its folder picker")
        host.press("Yapistir ve Istek Gonder")
        host.find("Dosya Transferi", role="label")
        host.press("Kabul Et", role="filler")
        host.find("Kaydetme klasoru secin", role="dialog")
        host.press("Cancel")
        host_default = os.path.join(self.folder, "host-home", "Downloads", "KivoTransfers")
        self.arrived(host_default, pasted)
        self.sees(viewer, "Gonderildi: viewer panosu ğ.bin")


if __name__ == "__main__":
    journey.main()

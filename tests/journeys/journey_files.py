"""Files both ways through the real windows and the real pickers: the viewer's "Dosya
Gonder" on its tab, the host's offer dialog and folder picker, a refusal, a large file, and
the host's "Dosya Gonder" to a viewer that cancels its folder picker; every received file is
byte for byte the one sent, in the folder the user chose or the default one."""

import hashlib
import os

import journey
from journey import SessionCase, wait_until

# The largest file that travels: the sender sends nothing of a file above 80 MiB.
LARGE = 80 * 1024 * 1024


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
        wait_until(lambda: os.path.isfile(path) and os.path.getsize(path) == size,
                   f"{path} with {size} bytes", timeout=120)
        self.assertEqual(sha256(path), sha256(source), path)
        return path

    def sees(self, app, text):
        wait_until(lambda: any(text in t for t in app.texts()), f"{app.name} to show {text!r}")

    def viewer_sends(self, source):
        self.viewer.press("Dosya Gonder", role="filler")
        self.viewer.choose_in_file_dialog("Dosya secin", source)
        self.host.find("Dosya Transferi", role="label")

    def test_files_both_ways(self):
        host, viewer = self.host, self.viewer
        inbox = os.path.join(self.folder, "host inbox")
        outbox = os.path.join(self.folder, "to send")
        os.makedirs(inbox)
        os.makedirs(outbox)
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

        self.step(f"viewer: a large file ({LARGE} bytes)")
        large = write_file(os.path.join(outbox, "buyuk.bin"), LARGE, "l")
        self.viewer_sends(large)
        host.press("Kabul Et", role="filler")
        host.choose_in_file_dialog("Kaydetme klasoru secin", inbox)
        started = journey.time.monotonic()
        self.arrived(inbox, large)
        journey.log(f"{LARGE} bytes arrived in {journey.time.monotonic() - started:.1f} s")

        self.step("host: Dosya Gonder; the viewer accepts and cancels its folder picker")
        back = write_file(os.path.join(outbox, "hosttan geri ç.bin"), 40_000, "h")
        host.press("Dosya Gonder")
        host.choose_in_file_dialog("Dosya secin", back)
        viewer.find("Dosya Transferi", role="label")
        viewer.press("Kabul Et", role="filler")
        viewer.find("Kaydetme klasoru secin", role="dialog")
        viewer.press("Cancel")
        # Without a chosen folder the file goes to KivoTransfers in the downloads folder.
        self.arrived(os.path.join(self.folder, "viewer-home", "Downloads", "KivoTransfers"), back)
        self.sees(host, "Gonderildi: hosttan geri ç.bin")


if __name__ == "__main__":
    journey.main()

"""What a joined session offers beside the picture, through the real windows: the clipboard
follows the mode chosen in the viewer's connection settings dialog, the host follows each
change, and a recording made by either side with the other's consent lasts as long as it
ran."""

import glob
import os
import re
import subprocess

import journey
from journey import SessionCase, wait_until

# The clipboard poll runs every 500 ms on each side: text that has not crossed in this
# long is not going to.
QUIET = 2.5


class SessionTools(SessionCase):
    def crosses(self, source, target, text):
        source.copy_text(text)
        wait_until(lambda: target.clipboard_text() == text, f"{text!r} in the other clipboard")

    def stays(self, source, target, text):
        before = target.clipboard_text()
        source.copy_text(text)
        journey.time.sleep(QUIET)
        self.assertEqual(target.clipboard_text(), before, f"{text!r} crossed")

    def choose_clipboard_mode(self, segment, line):
        viewer = self.viewer
        viewer.press("Ayarlar", role="filler")
        title = viewer.find(contains="Baglanti Ayarlari (", role="dialog")
        viewer.click(viewer.scroll_to(lambda: viewer.find(segment, role="check box")))
        viewer.find(line, role="label")
        self.step(f"viewer: {line}")
        viewer.press("Kapat", near=title)
        viewer.gone(contains="Baglanti Ayarlari (", role="dialog")

    def test_clipboard_settings_and_recording(self):
        host, viewer = self.host_screen, self.viewer_screen
        self.join()

        self.step("clipboard, both ways (the default)")
        self.crosses(host, viewer, "Hosttan pano: çğıİöşü")
        self.crosses(viewer, host, "Viewer'dan pano: ÇĞIİÖŞÜ")

        self.choose_clipboard_mode("Viewer->Host", "Pano Modu: Viewer -> Host")
        self.crosses(viewer, host, "yalniz viewer'dan 1")
        self.stays(host, viewer, "hosttan gitmemeli 1")

        self.choose_clipboard_mode("Host->Viewer", "Pano Modu: Host -> Viewer")
        self.crosses(host, viewer, "yalniz hosttan 2")
        self.stays(viewer, host, "viewer'dan gitmemeli 2")

        self.choose_clipboard_mode("Kapali", "Pano Modu: Kapali")
        self.stays(host, viewer, "hosttan gitmemeli 3")
        self.stays(viewer, host, "viewer'dan gitmemeli 3")

        self.step("viewer: Kaydi Baslat / Durdur; the host consents")
        self.viewer.press("Kaydi Baslat / Durdur", role="filler")
        self.host.find("Kayit Onayi", role="label")
        self.host.press("Evet", role="filler")
        self.records_as_long_as_it_ran(
            self.viewer, "kivo-viewer-record-*.webm",
            lambda: self.viewer.press("Kaydi Baslat / Durdur", role="filler"))

        self.step("host: Kaydi Baslat; the viewer consents")
        self.host.press("Kaydi Baslat")
        self.viewer.find("Kayit Onayi", role="label")
        self.viewer.press("Evet", role="filler")
        self.host.find("Kaydi Durdur")
        self.records_as_long_as_it_ran(self.host, "kivo-host-record-*.webm",
                                       lambda: self.host.press("Kaydi Durdur"))
        self.host.find("Kaydi Baslat")

    def records_as_long_as_it_ran(self, app, pattern, stop):
        """The recording this app started (in its working folder, its home) lasts as long
        as it ran by the wall clock, from the moment its name carries to the press of stop."""
        home = os.path.join(self.folder, f"{app.name}-home")
        path = wait_until(lambda: (glob.glob(os.path.join(home, pattern)) or [None])[0],
                          f"the {app.name}'s recording")
        # The name carries the moment the recorder started, in milliseconds.
        began = int(re.search(r"-(\d+)\.webm$", path).group(1)) / 1000
        journey.log(f"the recording showed {journey.time.time() - began:.2f} s after its start")
        journey.time.sleep(6)
        self.step(f"{app.name}: stop the recording")
        stop()
        wall = journey.time.time() - began
        app.find("Kayit durduruldu.", role=None)
        duration = wait_until(lambda: self.duration(path), "a readable recording")
        journey.log(f"recorded {duration:.2f} s over {wall:.2f} s of wall-clock time")
        self.assertLess(abs(duration - wall), 0.5, (path, duration, wall))

    def duration(self, path):
        reply = subprocess.run(["gst-discoverer-1.0", path], capture_output=True, text=True,
                               timeout=20)
        found = re.search(r"Duration: (\d+):(\d+):([\d.]+)", reply.stdout)
        if reply.returncode != 0 or not found:
            return None
        hours, minutes, seconds = found.groups()
        return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


if __name__ == "__main__":
    journey.main()

// The last card of the Settings page: the program, its version and its maker.
import { useEffect, useState } from "react";
import { Globe, Mail } from "lucide-react";
import { api } from "../api";
import { showError } from "../stores/uiStore";
import { Button } from "../ui/Button";
import { SettingsCard } from "./pieces";

export function AboutCard() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.appInfo().then(
      (info) => live && setVersion(info.version),
      () => undefined, // the card shows no version
    );
    return () => {
      live = false;
    };
  }, []);
  const open = (kind: "website" | "email") => void api.openDeveloperLink(kind).catch(showError);

  return (
    <SettingsCard title="About">
      <div className="flex items-center gap-4">
        <img src="/cassette.svg" alt="" className="w-14 h-14" />
        <div className="min-w-0">
          <div className="font-display font-bold text-xl">
            Zunavo
            {version !== null && <span className="ml-2 font-sans font-normal text-xs text-dim">Version {version}</span>}
          </div>
          <p className="text-sm text-muted">
            Your music library on a cassette deck: made for Tamil film music and everything else you love.
          </p>
        </div>
      </div>
      <div className="mt-5 rounded-xl border border-line bg-raised/50 p-4 flex flex-wrap items-center gap-4">
        <div className="flex-1 min-w-0">
          <div className="text-sm text-cream">Made by Orvik</div>
          <div className="text-xs text-dim">Questions, ideas or a song that won't play? Get in touch.</div>
        </div>
        <Button variant="ghost" onClick={() => open("website")}>
          <Globe size={16} /> Website
        </Button>
        <Button variant="ghost" onClick={() => open("email")}>
          <Mail size={16} /> Email
        </Button>
      </div>
    </SettingsCard>
  );
}

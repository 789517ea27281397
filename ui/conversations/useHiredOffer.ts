// A bot just hired from a scenario: once its conversation shows, the scenario's skill
// is picked for the first turn and its first message waits in the composer.
import { useEffect, useState } from "react";
import { useAppEvent, type AppEvents } from "../core/events";

export function useHiredOffer(o: {
  botId: string;
  zh: boolean;
  input: string;
  setInput: (text: string) => void;
  setSkillId: (id: string | null) => void;
}): void {
  const [offer, setOffer] = useState<AppEvents["playbookHired"] | null>(null);
  useAppEvent("playbookHired", setOffer);
  const { botId, zh, input, setInput, setSkillId } = o;
  useEffect(() => {
    if (!offer || offer.botId !== botId) return;
    setOffer(null);
    if (offer.skillId) setSkillId(offer.skillId);
    if (!input.trim()) setInput(zh ? offer.promptZh || offer.prompt : offer.prompt);
  }, [offer, botId, zh, input, setInput, setSkillId]);
}

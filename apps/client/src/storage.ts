// What the device keeps between visits: the uuid the program gave it and the name its user chose.

const UUID_KEY = "korvel.clientUuid";
const NAME_KEY = "korvel.clientName";

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage refused (a private window): the device registers as new next time.
  }
}

export const storedUuid = () => read(UUID_KEY);
export const storeUuid = (uuid: string | null) => write(UUID_KEY, uuid);
export const storedName = () => read(NAME_KEY);
export const storeName = (name: string) => write(NAME_KEY, name);
